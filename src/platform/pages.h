// Fresh memory mapped ahead of its first writes.
#pragma once

#include <cstddef>

namespace vx::platform {

// Maps the whole pages of [data, data + size) for writing in one call, where
// the first write to each would fault on its own: a megabyte written into
// fresh heap costs two to three times as much page by page on a virtual
// machine. Best effort: with an older kernel the writes fault as before.
void map_for_writing(void* data, size_t size);

// Asks for huge pages in the whole huge pages of [data, data + size), where
// the kernel gives them on request, without mapping any: a large place
// written by several threads faults in far fewer steps. Best effort.
void prefer_huge_pages(void* data, size_t size);

}  // namespace vx::platform
