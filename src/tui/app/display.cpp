// The objects of the screen that the App owns through pointers.
#include "tui/app/state.h"

namespace vx::tui {

// Nothing builds these yet; the painter, the answer's renderer and the
// whole-text log come with their modules.
void PainterDelete::operator()(ScreenPainter*) const {}
void MarkdownDelete::operator()(MarkdownStream*) const {}
void WholeTextDelete::operator()(WholeTextLog*) const {}

}  // namespace vx::tui
