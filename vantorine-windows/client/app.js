// Placeholder until the browser client is built.
"use strict";
