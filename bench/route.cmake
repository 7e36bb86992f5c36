# The route test beside traceroute and mtr on a lab path (root needed; says why and passes otherwise).
tamsel_add_bench(route_bench tamsel_testlib tamsel_test_support)
target_compile_definitions(route_bench PRIVATE DELAY_LINE_PROGRAM="$<TARGET_FILE:tamsel-delay-line>")
add_dependencies(route_bench tamsel-delay-line)
