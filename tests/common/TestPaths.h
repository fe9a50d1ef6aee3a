#pragma once
// Where the built programs are: the build folder is compiled into every test
// program (cmake/QorbinTest.cmake).
#include <string>

inline std::string TestProgramPath(const char *name)
{
    return std::string(QORBIN_TEST_BIN_DIR) + "/" + name;
}

// A file of the source tree, e.g. "tools/samples/make_images.py".
inline std::string TestSourcePath(const char *relative)
{
    return std::string(QORBIN_TEST_SOURCE_DIR) + "/" + relative;
}
