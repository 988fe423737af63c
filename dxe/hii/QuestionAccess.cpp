/*
 * Answers what a control needs from its question's IFR opcode. ControlIfr finds that opcode inside
 * the form set's package, and the other readers take their fields from it. When there is no
 * opcode, prompt, help and question ID fall back to the control's own record. QuestionOptions
 * first asks the generated-options hook, then walks the question's scope, skipping options under a
 * SUPPRESS_IF that the condition hook says holds.
 */
#include "dxe/hii/QuestionAccess.h"

#include "dxe/hii/ControlState.h"
#include "dxe/hii/FormSetCollect.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/RuntimeParse.h"
#include "dxe/strings/DriverStrings.h"
#include "uefi/hii/Ifr.h"

// The expression evaluator by default; it may be set to null, and then nothing is suppressed.
IfrConditionHook EvaluateIfrCondition = ConditionHolds;

namespace {

// A null hook counts as "does not hold", so every option stays listed.
bool Suppressed(const ControlRecord* control, const UINT8* condition) {
  return EvaluateIfrCondition != nullptr && EvaluateIfrCondition(control, condition);
}

bool IsStoreInNameValue(const ControlRecord* control) {
  VariableRecord* variable = SetupVariable(control->Variable);
  return variable != nullptr && (variable->Flags & kVariableNameValueStore) != 0;
}

}  // namespace

bool ControlIfr(const ControlRecord* control, Span<const UINT8>* package, IfrOp* op) {
  if (control == nullptr || control->Ifr == 0) return false;
  const HiiFormSetEntry* set = FormSetOfHandle(reinterpret_cast<EFI_HII_HANDLE>(UINTN(control->Handle)));
  if (set == nullptr) return false;
  Span<const UINT8> bytes = PackageOf(*set);
  UINTN at = UINTN(control->Ifr) - UINTN(bytes.data());
  // The address test comes first, so a pointer below the package, where the subtraction would
  // wrap, is refused. An opcode inside the package header or past the package's end is refused as
  // well.
  if (UINTN(control->Ifr) < UINTN(bytes.data()) || at < kFormPackageHeaderSize || at >= bytes.size()) return false;
  IfrCursor cursor(bytes, at);
  if (!cursor.Next(op)) return false;
  *package = bytes;
  return true;
}

UINT16 IfrTitle(const IfrOp& op) {
  switch (op.OpCode) {
    case EFI_IFR_FORM_OP:
      return op.U16(4);
    case EFI_IFR_SUBTITLE_OP:
      return op.U16(2);
    case EFI_IFR_FORM_SET_OP:
      return op.U16(18);
    default:
      return 0;
  }
}

UINT16 QuestionPrompt(const ControlRecord* control) {
  Span<const UINT8> package;
  IfrOp op;
  // Without an opcode (a check, or a link with no IFR), the record's own prompt is used; a null
  // control gives 0.
  return ControlIfr(control, &package, &op) ? op.U16(2) : (control ? control->Prompt : 0);
}

UINT16 QuestionHelp(const ControlRecord* control) {
  Span<const UINT8> package;
  IfrOp op;
  return ControlIfr(control, &package, &op) ? op.U16(4) : (control ? control->Help : 0);
}

UINT16 QuestionIdOf(const ControlRecord* control) {
  Span<const UINT8> package;
  IfrOp op;
  // The question ID field at +6 exists only in question opcodes; other opcodes fall back to the
  // record.
  if (!ControlIfr(control, &package, &op) || !IsIfrQuestionOpcode(op.OpCode)) return control ? control->QuestionId : 0;
  return op.U16(6);
}

UINT16 QuestionVarOffset(const ControlRecord* control) {
  Span<const UINT8> package;
  IfrOp op;
  if (!ControlIfr(control, &package, &op) || !IsIfrQuestionOpcode(op.OpCode)) return 0;
  // +10 is read as a byte offset only for buffer stores.
  return IsStoreInNameValue(control) ? 0 : op.U16(10);
}

UINT16 QuestionWidthOf(const ControlRecord* control) {
  return control != nullptr ? control->Width : 0;
}

bool QuestionLimits(const ControlRecord* control, UINT64* minimum, UINT64* maximum) {
  *minimum = 0;
  *maximum = 0;
  Span<const UINT8> package;
  IfrOp op;
  if (!ControlIfr(control, &package, &op)) return false;
  switch (op.OpCode) {
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_ONE_OF_OP: {
      // The value size comes from the flags at +13, and the bounds follow it. Example: a size of 2
      // puts the minimum at 14..15 and the maximum at 16..17.
      UINTN size = IfrNumericValueSize(op.U8(13));
      auto read = [&](UINTN at) -> UINT64 {
        switch (size) {
          case 1:
            return op.U8(at);
          case 2:
            return op.U16(at);
          case 4:
            return op.U32(at);
          default:
            return op.U64(at);
        }
      };
      *minimum = read(14);
      *maximum = read(14 + size);
      return true;
    }
    case EFI_IFR_PASSWORD_OP:
      *minimum = op.U16(13);
      *maximum = op.U16(15);
      return true;
    case EFI_IFR_STRING_OP:
      *minimum = op.U8(13);
      *maximum = op.U8(14);
      return true;
    default:
      return false;
  }
}

GeneratedOptionsHook GeneratedQuestionOptions = nullptr;

EFI_STATUS QuestionOptions(const ControlRecord* control, QuestionOption* options, UINTN capacity, UINTN* count) {
  *count = 0;
  // A hook that answers takes the place of the IFR entirely. It may report more entries than
  // Capacity.
  if (GeneratedQuestionOptions != nullptr && GeneratedQuestionOptions(control, options, capacity, count))
    return *count > capacity ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
  Span<const UINT8> package;
  IfrOp question;
  if (!ControlIfr(control, &package, &question)) return EFI_NOT_FOUND;
  UINTN found = 0;
  // Counting goes on past Capacity, and a null Options only counts, so a caller can learn the size
  // it needs.
  auto add = [&](const QuestionOption& option) {
    if (found < capacity && options != nullptr) options[found] = option;
    ++found;
  };
  // A checkbox offers its two states whichever kind its page gave it (run
  // time: a selection; image pages: checkbox or switch).
  if (question.OpCode == EFI_IFR_CHECKBOX_OP) {
    add(QuestionOption{.Prompt = STR_OPTION_DISABLED, .OwnString = TRUE, .Type = EFI_IFR_TYPE_BOOLEAN, .Value = 0});
    add(QuestionOption{.Prompt = STR_OPTION_ENABLED, .OwnString = TRUE, .Type = EFI_IFR_TYPE_BOOLEAN, .Value = 1});
  } else if (question.OpCode == EFI_IFR_ONE_OF_OP || question.OpCode == EFI_IFR_ORDERED_LIST_OP) {
    // Depth of the outermost SUPPRESS_IF that holds, inside the question.
    UINTN depth = 1, hiddenFrom = 0;
    IfrCursor cursor(package, question.Offset + question.Length);
    IfrOp op;
    // A question without a scope has no options, so the count is zero.
    while (question.Scope && cursor.Next(&op)) {
      if (op.OpCode == EFI_IFR_END_OP) {
        if (--depth == 0) break;
        // The hidden region ends when an END takes the depth below the level the SUPPRESS_IF
        // opened. Example: the question is at depth 1, a true SUPPRESS_IF sets hiddenFrom to 2,
        // and its END brings the depth back to 1, which clears it.
        if (hiddenFrom != 0 && depth < hiddenFrom) hiddenFrom = 0;
        continue;
      }
      // A SUPPRESS_IF inside a region that is already hidden is not evaluated.
      if (op.OpCode == EFI_IFR_SUPPRESS_IF_OP && op.Scope && hiddenFrom == 0 && Suppressed(control, op.Data))
        hiddenFrom = depth + 1;
      if (op.OpCode == EFI_IFR_ONE_OF_OPTION_OP && hiddenFrom == 0) {
        UINT8 type = op.U8(5);
        UINTN size = IfrValueSize(type);
        UINT64 value = 0;
        // The value is read little-endian, at most 8 bytes and never past the opcode's end.
        for (UINTN i = 0; i < size && i < 8 && op.Has(6 + i, 1); ++i) value |= UINT64(op.U8(6 + i)) << (8 * i);
        add(QuestionOption{.Prompt = op.U16(2), .OwnString = FALSE, .Type = type, .Value = value});
      }
      if (op.Scope) ++depth;
    }
  } else {
    return EFI_UNSUPPORTED;
  }
  *count = found;
  return found > capacity ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

UINTN OrderedListItemWidth(const ControlRecord* control) {
  Span<const UINT8> package;
  IfrOp op;
  if (!ControlIfr(control, &package, &op) || op.OpCode != EFI_IFR_ORDERED_LIST_OP) return 0;
  UINTN containers = op.U8(13);
  // +13 holds the container count, so the width is split among them; for example, 8 bytes over 4
  // containers gives 2. A count of 0 gives 1.
  return containers != 0 ? QuestionWidth(op, package) / containers : 1;
}
