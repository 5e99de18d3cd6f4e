# Turns a PEM bundle into a C++ source holding it as one string, so the
# program carries its trust anchors and never reads the system store.
file(READ ${IN} pem)
string(LENGTH "${pem}" len)
file(WRITE ${OUT} "// Generated at build time from the CA bundle; do not edit.\n#include <string_view>\nnamespace vx::ai {\nextern const std::string_view kTrustAnchorsPem;\nconst std::string_view kTrustAnchorsPem = R\"VXPEM(${pem})VXPEM\";\n}\n")
