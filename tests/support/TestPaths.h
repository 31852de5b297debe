#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::test {

// ../shared beside the checkout, as CMake found it.
std::filesystem::path sharedDir();
std::filesystem::path fixturesDir();
std::filesystem::path sourceDir();

// Every .mdb under fixtures/access and fixtures/generated, sorted.
std::vector<std::filesystem::path> allFixtureFiles();

// A fresh empty folder for one test, removed when the test program ends (kept with
// CORVANE_KEEP_TEST_FILES=1).
std::filesystem::path scratchDir(const std::string& name);

// Copies a fixture into a scratch folder so that a test may change it.
std::filesystem::path copyFixture(const std::filesystem::path& fixture,
                                  const std::string& testName);

} // namespace corvane::test
