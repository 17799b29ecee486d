#include "engine/Engine.h"

#include "base/Core.h"

using namespace Qt::StringLiterals;

// Stand-in for a stage that the scheduling pass hands work to and that is not part of the
// engine yet. It is deleted, whole, by the change that adds the stage.

namespace tarq {

// Stands in for the final validation: a task whose nodes have all completed goes no further
// than the validation phase.
void Engine::finalValidation()
{
    stage(u"VALIDATION"_s);
}

} // namespace tarq
