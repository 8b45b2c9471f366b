/*
 * Turns the exception being handled into a processing error that names the input and what was
 * being done, and lets a Failure through unchanged.
 */
#include "frame/StageFailure.h"

#include <exception>
#include <new>

#include "support/Failure.h"

[[noreturn]] void ThrowStageFailure(FrameStage stage, const std::string& path) {
  const char* doing = stage == FrameStage::Read ? "reading" : stage == FrameStage::Render ? "rendering" : "writing";
  const char* failed = stage == FrameStage::Read    ? "reading it failed"
                       : stage == FrameStage::Render ? "the render failed"
                                                     : "writing its outputs failed";
  try {
    // Rethrows the current exception to sort it by type, so this must be called from within a
    // catch block; with nothing being handled, a bare throw ends the program.
    throw;
  } catch (const Failure&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw ProcessingError(path + ": out of memory while " + doing);
  } catch (const std::exception& error) {
    throw ProcessingError(path + ": " + failed + ": " + error.what());
  }
}
