#include <nlohmann/json.hpp>
#include <netinet/in.h>
