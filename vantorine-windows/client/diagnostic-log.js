// Placeholder: CrvDiagnosticLog.
"use strict";
