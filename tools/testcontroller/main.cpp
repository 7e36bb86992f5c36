// tamsel-testcontroller: the fake test controller as a program, for manual runs of the agent.
// Prints "url=<host:port>", then reads control commands from stdin, one per line, and prints
// each answer followed by a line ".". Ends when stdin closes.

#include <cstdio>
#include <iostream>
#include <string>

#include "testcontroller/fake_test_controller.h"

int main() {
    QVTest::FakeTestController controller;
    if (!controller.Start()) {
        std::fprintf(stderr, "cannot start the test controller\n");
        return 1;
    }
    std::printf("url=%s\n", controller.HostAndPort().c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        std::printf("%s\n.\n", controller.Control(line).c_str());
        std::fflush(stdout);
    }
    controller.Stop();
    return 0;
}
