#pragma once

#include <cstdint>

// The tag numbers of the host's interface. The top hexadecimal digit of each is the kind
// of its value (see TagList.h).
namespace Tag {

// Declaring inputs and outputs.
inline constexpr uint32_t DataType = 0x88020000;      // identifier: the data type
inline constexpr uint32_t ControlKind = 0x80030000;   // identifier: the control shown
inline constexpr uint32_t ComboEntry = 0x38040000;    // text: one combo entry, numbered from 0
inline constexpr uint32_t RangeMin = 0x20030000;      // double: lower end of the value range
inline constexpr uint32_t RangeMax = 0x20030001;      // double: upper end of the value range
inline constexpr uint32_t StartValue = 0x20030004;    // double: starting value
inline constexpr uint32_t ControlWidth = 0x20040007;  // double: width as a fraction of a row
inline constexpr uint32_t WholeNumber = 0x10050000;   // integer: 1 = the value steps in whole numbers
inline constexpr uint32_t DropDown = 0x1003000a;      // integer: 1 = the combo opens as a list
inline constexpr uint32_t LinkNumber = 0x10020001;    // integer: main-link number of an image link

// Asking for images.
inline constexpr uint32_t BlurKind = 0x10000000;   // integer: which blur; 4 is the Gaussian
inline constexpr uint32_t BlurXSize = 0x20000000;  // double: horizontal size (see GaussianBlur.h)
inline constexpr uint32_t BlurYSize = 0x20000001;  // double: vertical size (see GaussianBlur.h)
inline constexpr uint32_t ImageLike = 0x60020000;  // pointer: a new image shaped like this one

}  // namespace Tag

inline constexpr int64_t GaussianBlurKind = 4;

// The tags of a class's registry record (see Registry.h), each with the host's meaning.
namespace RegTag {

inline constexpr uint32_t Create = 0x60000000;             // pointer: the CreateFunction that makes an instance
inline constexpr uint32_t RegInit = 0x60000001;            // pointer: RegInitFunction, called once the class's file has loaded
inline constexpr uint32_t RegCleanup = 0x60000002;         // pointer: RegCleanupFunction, called before that file unloads
inline constexpr uint32_t ScriptInformation = 0x60000005;  // pointer: the class's ScriptInfo
inline constexpr uint32_t ParentClassID = 0x60000010;      // pointer: the FuID of the class it derives from
inline constexpr uint32_t ClassType = 0x10000000;          // integer: what the class is (ClassTypes)
inline constexpr uint32_t Name = 0x30000002;               // text: the name users see
inline constexpr uint32_t Author = 0x30000003;             // text: who made the class
inline constexpr uint32_t ShortName = 0x30000004;          // text: the short name on the tool's tile in a flow
inline constexpr uint32_t Description = 0x30000005;        // text: one line on what the class does
inline constexpr uint32_t BuildText = 0x30000008;          // text: "Built: " and the build date, as "Mmm dd yyyy"
inline constexpr uint32_t IconName = 0x3000000f;           // text: the name of its icon among the host's own pictures

}  // namespace RegTag

// Values of RegTag::ClassType.
namespace ClassTypes {
inline constexpr int64_t Tool = 3;  // an image-processing tool, an Operator
}  // namespace ClassTypes
