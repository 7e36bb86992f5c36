# The ping test beside iputils-ping on a lab link (root needed; says why and passes otherwise).
tamsel_add_bench(ping_bench tamsel_testlib tamsel_test_support)
target_compile_definitions(ping_bench PRIVATE DELAY_LINE_PROGRAM="$<TARGET_FILE:tamsel-delay-line>")
add_dependencies(ping_bench tamsel-delay-line)
