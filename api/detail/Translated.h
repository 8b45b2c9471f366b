#pragma once

#include <exception>
#include <new>
#include <utility>

#include "api/Error.h"
#include "support/Failure.h"

// Runs one call of the library, turning what the shared code throws into varnel::Error
// with the command line's message and code.
template <typename Call>
auto Translated(Call&& call) -> decltype(call()) {
  try {
    return std::forward<Call>(call)();
  } catch (const varnel::Error&) {
    throw;
  } catch (const Failure& failure) {
    throw varnel::Error(static_cast<varnel::Error::Code>(failure.Code()), failure.what());
  } catch (const std::bad_alloc&) {
    throw varnel::Error(varnel::Error::Processing, "out of memory");
  } catch (const std::exception& error) {
    throw varnel::Error(varnel::Error::Processing, error.what());
  }
}
