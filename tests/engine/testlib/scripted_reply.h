#pragma once
// A scripted reply of the test-server kit with a status and a body, for the test library's tests.

#include <string>

#include "testserver/test_server.h"

namespace TestlibTest {

inline QVTest::ScriptedResponse Reply(const std::string& body, int status = 200) {
    QVTest::ScriptedResponse response;
    response.status = status;
    response.body = body;
    return response;
}

}  // namespace TestlibTest
