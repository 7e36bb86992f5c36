# VoIP calls over the lab's delay line against the line's own record, and iperf3 on the same
# line (root needed; says why and passes otherwise).
tamsel_add_bench(voip_vs_link_bench tamsel_testlib tamsel_test_support tamsel_fake_testcontroller)
target_compile_definitions(voip_vs_link_bench PRIVATE DELAY_LINE_PROGRAM="$<TARGET_FILE:tamsel-delay-line>")
add_dependencies(voip_vs_link_bench tamsel-delay-line)
