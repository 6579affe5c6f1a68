# The platform service client: HTTP transport, records and endpoints, the heartbeat loop.
orvane_test(net_http_test SOURCES integration/net_http_test.cpp LIBS orvane_net PkgConfig::HTTPLIB)
