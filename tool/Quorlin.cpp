/*
 * Declares the controls and image links of a frequency-separation tool and passes its rendering on
 * to RenderPass and RowPass. The constructor builds a tag list for each control and link through
 * the helpers below and keeps the pointers it gets back. Process hands those pointers to
 * RenderPass together with State, and ProcessChunk hands the same State to RowPass, so State is
 * what the two share.
 */
#include "tool/Quorlin.h"

#include <initializer_list>
#include <vector>

#include "host/DataTypes.h"
#include "host/Tags.h"
#include "render/RenderPass.h"
#include "render/RowPass.h"

namespace {

// A declaration's tag list: the data type, the control kind if there is one, then the
// further tags in the order given.
TagList Declaration(const FuID& dataType, const FuID* controlKind, std::initializer_list<TagPair> further) {
  std::vector<TagPair> pairs{IdentifierTag(Tag::DataType, dataType)};
  if (controlKind) pairs.push_back(IdentifierTag(Tag::ControlKind, *controlKind));
  pairs.insert(pairs.end(), further);
  // TagList receives a bare pointer with no count, so the end tag has to be the last pair.
  pairs.push_back(TagEnd);
  return TagList(pairs.data(), false);
}

TagList NumberControl(const FuID& controlKind, std::initializer_list<TagPair> further) {
  return Declaration(CLSID_DataType_Number(), &controlKind, further);
}

// An image link has no control on the page, so the control kind is null and its tag is left out.
TagList ImageLink(int linkNumber) {
  return Declaration(CLSID_DataType_Image(), nullptr, {IntegerTag(Tag::LinkNumber, linkNumber)});
}

// The hue, saturation and value checkboxes: ticked, on the full row.
TagList ComponentCheckbox() {
  return NumberControl(CLSID_InputControl_Checkbox(), {DoubleTag(Tag::RangeMax, 1.0), DoubleTag(Tag::RangeMin, 0.0),
                                                        DoubleTag(Tag::StartValue, 1.0), DoubleTag(Tag::ControlWidth, 1.0)});
}

// The channel checkboxes: ticked, sharing one row.
TagList ChannelCheckbox(double width) {
  return NumberControl(CLSID_InputControl_Checkbox(), {DoubleTag(Tag::StartValue, 1.0), DoubleTag(Tag::ControlWidth, width)});
}

}  // namespace

Quorlin::Quorlin(const Registry* registry, const ScriptVal& script, const TagList& tags)
    : ThreadedOperator(registry, script, tags) {
  // Controls belong to the page added last before them, and the panel lists them in the order of
  // these calls, so moving a call changes what the user sees.
  AddControlPageTagList("Settings", TagList());
  // The value is the index of the entry: 0 is RGB, the start, and 1 is HSV. RangeMax is therefore
  // the number of entries less one.
  InColorspace = AddInputTagList(FuID("Color Space", true), FuID("Colorspace", true),
                                 NumberControl(CLSID_InputControl_Combo(),
                                               {TextTag(Tag::ComboEntry, "RGB"), TextTag(Tag::ComboEntry, "HSV"),
                                                IntegerTag(Tag::WholeNumber, 1), DoubleTag(Tag::RangeMax, 1.0),
                                                DoubleTag(Tag::RangeMin, 0.0), DoubleTag(Tag::StartValue, 0.0),
                                                IntegerTag(Tag::DropDown, 1), DoubleTag(Tag::ControlWidth, 1.0)}));
  InHue = AddInputTagList(FuID("Hue", true), FuID("Hue", true), ComponentCheckbox());
  InSat = AddInputTagList(FuID("Sat", true), FuID("Sat", true), ComponentCheckbox());
  InVal = AddInputTagList(FuID("Val", true), FuID("Val", true), ComponentCheckbox());
  InHigh = AddInputTagList(FuID("High", true), FuID("High", true),
                           NumberControl(CLSID_InputControl_Slider(), {DoubleTag(Tag::RangeMin, 0.0), DoubleTag(Tag::RangeMax, 0.01)}));
  // The range is that of the slider, not a limit on the value: a render with Blend at 7 is
  // accepted.
  InBlend = AddInputTagList(FuID("Blend", true), FuID("Blend", true),
                            NumberControl(CLSID_InputControl_Slider(), {DoubleTag(Tag::RangeMin, 0.0), DoubleTag(Tag::RangeMax, 3.0),
                                                                        DoubleTag(Tag::StartValue, 1.0)}));
  InLow = AddInputTagList(FuID("Low", true), FuID("Low", true),
                          NumberControl(CLSID_InputControl_Slider(), {DoubleTag(Tag::RangeMin, 0.0), DoubleTag(Tag::RangeMax, 0.1)}));
  // Declaration takes the control kind by pointer, so the identifier needs a named variable whose
  // address can be taken.
  const FuID label = CLSID_InputControl_Label();
  InCredit = AddInputTagList(FuID("Frequency separation by Tavrin, 2019", true), FuID("2019byTavrin", true),
                             Declaration(CLSID_DataType_Text(), &label,
                                         {DoubleTag(Tag::StartValue, 1.0), DoubleTag(Tag::ControlWidth, 1.0)}));

  AddControlPageTagList("Channels", TagList());
  InRed = AddInputTagList(FuID("Red", true), FuID("Red", true),
                          ChannelCheckbox(0.33));
  // The middle checkbox takes the odd hundredth, so that 0.33, 0.34 and 0.33 add up to one full
  // row.
  InGreen = AddInputTagList(FuID("Green", true), FuID("Green", true),
                            ChannelCheckbox(0.34));
  InBlue = AddInputTagList(FuID("Blue", true), FuID("Blue", true),
                           ChannelCheckbox(0.33));

  InImage = AddInputTagList(FuID("Input", true), FuID("Input", true), ImageLink(1));
  // Inputs and outputs are numbered separately, which is why the first of each has link number 1.
  OutImage = AddOutputTagList(FuID("Output", true), FuID("Output", true), ImageLink(1));
  OutLowFreq = AddOutputTagList(FuID("LowFreq", true), FuID("LowFreq", true), ImageLink(2));
  OutHighFreq = AddOutputTagList(FuID("HighFreq", true), FuID("HighFreq", true), ImageLink(3));
}

Quorlin::~Quorlin() = default;

void Quorlin::Process(Request* request) {
  // The links are filled by position, so this order must match the fields of RenderLinks. Most are
  // Input pointers, and swapping two of them would still compile. InCredit is left out, as it is
  // only a label.
  const RenderLinks links{InHigh, InLow, InBlend, InColorspace, InHue, InSat, InVal, InRed, InGreen, InBlue,
                          InImage, OutImage, OutLowFreq, OutHighFreq};
  RenderPass(*this, request, links, State);
}

// RowPass gets no request and no links, so what it needs of them must already be in State.
void Quorlin::ProcessChunk(Request*, int chunk) { RowPass(State, chunk); }

void Quorlin::CheckRequest(Request* request) { ThreadedOperator::CheckRequest(request); }
