// Names parameterised cases after their `what` field (and, for tables run
// with each reading profile, the profile's `name`), so that a failure names
// the case rather than its index.
#ifndef IMGFILTER_TESTS_SUPPORT_CASE_NAME_H
#define IMGFILTER_TESTS_SUPPORT_CASE_NAME_H

#include <cctype>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

namespace imgfilter::testing {

// `name` with every character a test name cannot hold made '_'.
inline std::string testNameOf(std::string name) {
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

struct NameByWhat {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& tested) const {
        return testNameOf(tested.param.what);
    }
};

// A case of a table and the profile it runs with: the case's `what`, then
// the profile's name.
struct NameByWhatAndProfile {
    template <typename Case, typename Profile>
    std::string operator()(const ::testing::TestParamInfo<std::tuple<Case, Profile>>& tested) const {
        return testNameOf(std::string(std::get<0>(tested.param).what) + "_" + std::get<1>(tested.param).name);
    }
};

// A number and the profile it runs with: the number and `unit`, then the
// profile's name.
struct NameByNumberAndProfile {
    const char* unit = "";
    template <typename Number, typename Profile>
    std::string operator()(const ::testing::TestParamInfo<std::tuple<Number, Profile>>& tested) const {
        return std::to_string(std::get<0>(tested.param)) + unit + "_" + std::get<1>(tested.param).name;
    }
};

}  // namespace imgfilter::testing

#endif
