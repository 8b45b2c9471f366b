#pragma once

#include "host/FuID.h"

// The host's identifiers for data types and controls, named as in declarations.
const FuID& CLSID_DataType_Number();
const FuID& CLSID_DataType_Text();
const FuID& CLSID_DataType_Image();
const FuID& CLSID_InputControl_Combo();
const FuID& CLSID_InputControl_Checkbox();
const FuID& CLSID_InputControl_Slider();
const FuID& CLSID_InputControl_Label();
