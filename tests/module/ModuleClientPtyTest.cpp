// placeholder until the pty tests are written
#include <gtest/gtest.h>
