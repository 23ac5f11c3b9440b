// A private X server for the Node tests (the browser harness, the Wine lane): Xvfb with one screen
// of `size`, no TCP, kept alive across its clients. Its display number comes back on the
// descriptor given to -displayfd. Resolves to { child, display }; the caller ends the child.
import { spawn } from "node:child_process";

export function startXvfb(size = "1280x720x24") {
  return new Promise((resolve, reject) => {
    const args = ["-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp", "-noreset"];
    const child = spawn("Xvfb", args, { stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) resolve({ child, display: `:${out.trim()}` });
    });
    child.on("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
}
