#pragma once

// EXPECT_OK(result) / ASSERT_OK(result): a failed Result reports the
// expression and its AppError's text instead of a bare "false".

#include <gtest/gtest.h>

#include "base/result.hpp"

namespace testsupport {

template <class T>
::testing::AssertionResult is_ok(const char* expression, const Result<T>& result) {
    if (result) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << expression << " failed: " << result.error().text();
}

}  // namespace testsupport

#define EXPECT_OK(expr) EXPECT_PRED_FORMAT1(::testsupport::is_ok, expr)
#define ASSERT_OK(expr) ASSERT_PRED_FORMAT1(::testsupport::is_ok, expr)
