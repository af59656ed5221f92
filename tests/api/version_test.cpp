/*
 * Pins the four SDK version fields and the build number; a version change must update them.
 */
#include <gtest/gtest.h>

#include "kavrin.h"

TEST(Version, AnswersTheSdkVersionAndBuild) {
  uint32_t y = 0, m = 0, d = 0, s = 0;
  EXPECT_EQ(GetKAVRINSDKVersion(&y, &m, &d, &s), KAVRIN_SUCCESS);
  EXPECT_EQ(y, 25u);
  EXPECT_EQ(m, 9u);
  EXPECT_EQ(d, 29u);
  EXPECT_EQ(s, 10u);
  EXPECT_EQ(GetKAVRINSDKBuildVersion(), 15848u);
}
