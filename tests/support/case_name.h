// Names parameterised cases after their `what` field, so a failure names
// the case rather than its index.
#ifndef IMGFILTER_TESTS_SUPPORT_CASE_NAME_H
#define IMGFILTER_TESTS_SUPPORT_CASE_NAME_H

#include <cctype>
#include <string>

#include <gtest/gtest.h>

namespace imgfilter::testing {

struct NameByWhat {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& tested) const {
        std::string name = tested.param.what;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    }
};

}  // namespace imgfilter::testing

#endif
