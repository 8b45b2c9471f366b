#include <gtest/gtest.h>
#include "host/TagList.h"
TEST(TagList, Placeholder) { EXPECT_EQ(TagList().Size(), 0u); }
