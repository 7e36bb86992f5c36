# The agent web server beside a cpp-httplib server on loopback.
tamsel_add_bench(agent_web_server_bench tamsel_testlib tamsel_test_support CURL::libcurl)
