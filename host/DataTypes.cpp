#include "host/DataTypes.h"

// Functions rather than globals, so that plug-ins' static initialisers can use them
// whatever order the libraries initialise in.
#define HOST_IDENTIFIER(name, text) \
  const FuID& name() {              \
    static const FuID id(text);     \
    return id;                      \
  }

HOST_IDENTIFIER(CLSID_DataType_Number, "Number")
HOST_IDENTIFIER(CLSID_DataType_Text, "Text")
HOST_IDENTIFIER(CLSID_DataType_Image, "Image")
HOST_IDENTIFIER(CLSID_InputControl_Combo, "ComboControl")
HOST_IDENTIFIER(CLSID_InputControl_Checkbox, "CheckboxControl")
HOST_IDENTIFIER(CLSID_InputControl_Slider, "SliderControl")
HOST_IDENTIFIER(CLSID_InputControl_Label, "LabelControl")
