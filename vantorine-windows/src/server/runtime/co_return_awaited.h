#pragma once

// `co_return co_await expression;`, spelled so that GCC 12 compiles it correctly.
//
// GCC 12 miscompiles `co_return co_await …` in some coroutine frames, and mis-destroys a frame
// with a co_await inside a condition. Awaiting into a named local first and returning (or
// testing) that local is compiled correctly. Every such return of the server goes through this
// macro, so that the work-around stays in one place and is not undone by a tidy-up; a co_await
// whose result is tested is likewise awaited into a named local before the test.
#define VANTORINE_CO_RETURN_AWAITED(...)                    \
  do {                                                      \
    auto vantorine_awaited_result = co_await (__VA_ARGS__); \
    co_return vantorine_awaited_result;                     \
  } while (false)
