#include <string>
#include <poll.h>
