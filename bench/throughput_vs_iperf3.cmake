# The TCP speed, TCP capacity and UDP capacity tests beside iperf3 on tbf-shaped lab links (root
# needed; says why and passes otherwise).
tamsel_add_bench(throughput_vs_iperf3_bench tamsel_testlib tamsel_test_support tamsel_fake_testcontroller)
# The TCP capacity pairs run across the lab's delay line.
target_compile_definitions(throughput_vs_iperf3_bench PRIVATE DELAY_LINE_PROGRAM="$<TARGET_FILE:tamsel-delay-line>")
add_dependencies(throughput_vs_iperf3_bench tamsel-delay-line)
