// The program's resource module (dialogs, icon, banner), handed to the form library at start.
#pragma once

#include "optima/Resource.h"

const optima::ResourceModule& ProgramResources();
