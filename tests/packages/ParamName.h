#pragma once
// Readable, unique names for table-driven cases: the case's own text with
// everything but letters and digits turned into '_', and its index.
#include <cctype>
#include <gtest/gtest.h>
#include <string>

template <typename Case>
std::string ParamName(const testing::TestParamInfo<Case> &info, const char *text)
{
    std::string name = text;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return std::to_string(info.index) + "_" + name;
}
