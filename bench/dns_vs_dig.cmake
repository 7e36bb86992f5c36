# The DNS test beside dig on a lab link (root needed; says why and passes otherwise).
tamsel_add_bench(dns_vs_dig_bench tamsel_testlib tamsel_test_support)
target_compile_definitions(dns_vs_dig_bench PRIVATE DELAY_LINE_PROGRAM="$<TARGET_FILE:tamsel-delay-line>")
add_dependencies(dns_vs_dig_bench tamsel-delay-line)
