// A path rendered as text, for comparing paths by name.
#pragma once

#include <string>

#include "syntax/tree.h"

namespace kestrin {

// The segments' identifiers joined by "::": no leading `::`, no qualified
// self, no generic arguments (`::std::boxed::Box::<T>::pin` renders as
// "std::boxed::Box::pin"). Raw identifiers keep their `r#`.
std::string path_to_string(const SyntaxTree& tree, NodeId path);

}  // namespace kestrin
