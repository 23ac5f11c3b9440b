// Placeholder: CrvRtcMetrics.
"use strict";
