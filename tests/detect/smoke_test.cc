#include <gtest/gtest.h>
#include "detect/detect.h"
TEST(Smoke, Builds) { EXPECT_FALSE(kestrel::detect::CheckStreamContent("BodyText", {}).has_value()); }
