// The web addresses the person types: found in free text and handed to the
// session's web state, which normalises and keeps them as known addresses.
#pragma once

#include <string_view>
#include <vector>

#include "core/agent_session.h"

namespace vx::core {

// The http and https addresses of a text, as written, in order. The text is
// split into words at Unicode white space and at " ' < > and the backquote;
// a word gives at most one address, from its first "https://" (else its first
// "http://", both case-sensitive) to its end, less trailing ) ] } , . ;
[[nodiscard]] std::vector<std::string_view> urls_in_text(std::string_view text);

// Hands every address of the text to the session's remember_web_url; nothing
// when the session has none.
void remember_urls_in_text(AgentSession& s, std::string_view text);

// Whether the person's own words may add known addresses: the session keeps
// them, and its permission state does not withhold them (a subagent's
// "person" is another model, whose addresses must not become trusted).
[[nodiscard]] bool takes_person_urls(const AgentSession& s);

}  // namespace vx::core
