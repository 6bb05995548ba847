// A library source.
#include <vector>
#include <unistd.h>
#  include <sys/socket.h>
#include <cstdio>
#include <stdio.h>
#include <emmintrin.h>
#include "local.h"
