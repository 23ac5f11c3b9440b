// What the Windows lane's end-to-end tests share: the Windows build folder (scripts/test names it
// in VANTORINE_WINDOWS_BUILD) and the opening of each test.

export const windowsBuild = process.env.VANTORINE_WINDOWS_BUILD;

// Skips the test (and answers true) without a Windows build; throws the set-up's error, so that
// every test of a file whose set-up failed reports it.
export function skipWithoutWindowsBuild(t, setupError) {
  if (!windowsBuild) {
    t.skip("VANTORINE_WINDOWS_BUILD is not set (scripts/test sets it for the Windows lane)");
    return true;
  }
  if (setupError) throw setupError;
  return false;
}
