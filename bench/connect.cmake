# The engine's layers are linked statically (not the shared tamselex) so that the run can answer
# the connect pipeline's DNS wait itself instead of asking the system resolver.
tamsel_add_bench(connect_bench tamsel_applayer tamsel_fake_operator tamsel_test_support)
target_compile_definitions(connect_bench PRIVATE SKYLET_DEMO_DIR="${PROJECT_SOURCE_DIR}/tools/skylet/demo")
