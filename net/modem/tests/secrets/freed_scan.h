// A test program's own global operator new and delete: every block freed while a watch is on is
// searched for the watched texts before it goes back to the heap.
#pragma once

#include <string>
#include <vector>

namespace freedscan {

// Starts watching for texts (at most 4, their first 12 characters at most); what was found
// before is forgotten.
void Watch(const std::vector<std::string>& texts);
void Stop();
// How many freed blocks held a watched text, and a piece of the first such block.
int Hits();
std::string FirstHit();

} // namespace freedscan
