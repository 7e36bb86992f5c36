# The TCP speed test beside iperf3 on one tbf-shaped router link (root needed; says why and
# passes otherwise).
tamsel_add_bench(throughput_vs_iperf3_bench tamsel_testlib tamsel_test_support tamsel_fake_testcontroller)
