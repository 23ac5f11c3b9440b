/* The records of a control recovery across a lost transport: the dormant record kept after a
   render timeout or a lease expiry, the pending recovery with its deadline (left on the gateway
   page while this frame is rebuilt), and its timer. Control (listed later) decides when to keep,
   offer, verify or cancel them, and hears of an expired recovery through `onExpired`. */
crv.controlRecovery = (function () {
  "use strict";

  var RECOVERY_MS = 15000;

  // `uses`: bridge and connection.
  function create(env, uses) {
    var doc = env.doc;
    var monoNow = env.monoNow;
    var gateway = uses.bridge;
    var connection = uses.connection;
    // {identity, deadline, verified, requested, retryAt, timer}, or null.
    var reconnectControl = null;
    // {identity, deadline}, or null.
    var dormantControl = null;
    var expired = function () {};

    function startTimer(recovery) {
      recovery.timer = setTimeout(function () {
        if (reconnectControl === recovery) expired();
      }, Math.max(0, recovery.deadline - monoNow()));
    }

    // `active`: control is on or a resync resume is pending.
    function rememberDormant(active) {
      if (dormantControl || !active || !connection.identity || doc.hidden) return;
      dormantControl = { identity: connection.identity, deadline: monoNow() + RECOVERY_MS };
    }

    function forgetDormant() {
      dormantControl = null;
    }

    // Starts a recovery after a lost transport, when control was on or resuming (`active`) or an
    // unexpired dormant record exists, and the page still wants the desk.
    function offer(active) {
      if (reconnectControl) return;
      var now = monoNow();
      var dormant = dormantControl && dormantControl.deadline > now ? dormantControl : null;
      if (!active && !dormant) return;
      var identity = dormant ? dormant.identity : connection.identity;
      if (!connection.wanted || doc.hidden || connection.serverFault || !identity) return;
      reconnectControl = { identity: identity, deadline: dormant ? dormant.deadline : now + RECOVERY_MS,
                           verified: false, requested: false, retryAt: 0, timer: null };
      startTimer(reconnectControl);
      gateway.publishRecord(reconnectControl);
    }

    // Returns whether a recovery was pending.
    function cancel() {
      if (!reconnectControl) return false;
      clearTimeout(reconnectControl.timer);
      reconnectControl = null;
      gateway.clearRecord();
      return true;
    }

    // A recovery that a previous copy of this frame left on the parent before it was rebuilt.
    function adopt() {
      var record = gateway.takeRecord(RECOVERY_MS);
      if (!record) return false;
      reconnectControl = { identity: record.identity, deadline: monoNow() + record.left, verified: false, requested: false,
                           retryAt: 0, timer: null };
      startTimer(reconnectControl);
      return true;
    }

    // The page unloads: a pending recovery is left on the parent for the rebuilt frame.
    function handOver() {
      if (reconnectControl) {
        gateway.publishRecord(reconnectControl);
        clearTimeout(reconnectControl.timer);
      }
    }

    connection.onDispose({
      dropRequests: function (keepRecovery, wanted) {
        if (!keepRecovery) cancel();
        if (!wanted || doc.hidden) dormantControl = null;
      }
    });

    return {
      // The pending recovery record, or null.
      get pending() { return reconnectControl; },
      rememberDormant: rememberDormant,
      forgetDormant: forgetDormant,
      offer: offer,
      cancel: cancel,
      adopt: adopt,
      handOver: handOver,
      onExpired: function (listener) { expired = listener; }
    };
  }

  return { create: create };
})();
