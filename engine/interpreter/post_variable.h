#pragma once
// PostVariable: one name/value pair of the interpreter's post-variable list, the fields HPOST
// sends as the form body. The list keeps insertion order and may hold a name more than once.
// Plain values: copy freely, one thread at a time.

#include "foundation/qv_array.h"
#include "foundation/qv_string.h"

namespace QV {

class PostVariable {
public:
    PostVariable() = default;
    PostVariable(const QvString& n, const QvString& v) : name(n), value(v) {}

    QvString name;
    QvString value;
};

using PostVariableList = QvArray<PostVariable>;

}  // namespace QV
