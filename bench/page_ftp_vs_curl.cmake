# The page and FTP tests beside curl on a lab link (root needed; says why and passes otherwise).
tamsel_add_bench(page_ftp_vs_curl_bench tamsel_testlib tamsel_test_support)
target_compile_definitions(page_ftp_vs_curl_bench PRIVATE DELAY_LINE_PROGRAM="$<TARGET_FILE:tamsel-delay-line>")
add_dependencies(page_ftp_vs_curl_bench tamsel-delay-line)
