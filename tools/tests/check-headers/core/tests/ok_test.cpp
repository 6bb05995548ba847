#include <gtest/gtest.h>
#include <sys/wait.h>
