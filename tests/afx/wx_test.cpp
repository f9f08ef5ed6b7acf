#include <gtest/gtest.h>
TEST(WxWindow, Placeholder) {}
