// Placeholder: CrvMediaMetrics.
"use strict";
