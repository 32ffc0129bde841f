#pragma once

#include "shell/AppCommands.h"

class QWidget;

namespace brenvox {

// An editing command on a focused text field, as the field's own key would do it; nothing for a
// widget that is no text field (a spin box only selects all).
void editField(QWidget *field, EditCommand command);

} // namespace brenvox
