/* The resume of control after a lost transport: a lost socket, a closed gateway channel or peer,
   or the gateway's notice offers a recovery; the next connection's greeting verifies it against
   the lost connection's host and session; the first picture shown after that asks for control
   again. A recovery that cannot succeed ends here, journalled like a stop of control. */
crv.controlReconnect = (function (protocol) {
  "use strict";

  var identityMatches = protocol.identityMatches;

  // `uses`: picture, bridge, connection, controlRecovery and control.
  function create(env, uses) {
    var doc = env.doc;
    var monoNow = env.monoNow;
    var picture = uses.picture;
    var gateway = uses.bridge;
    var connection = uses.connection;
    var recovery = uses.controlRecovery;
    var control = uses.control;

    function offerReconnectControl() {
      recovery.offer(control.controlling || !!control.resume);
    }

    // Control will not come back by itself: a pending recovery ends, and the journal says why.
    function giveUpRecovery(reason) {
      control.resumeCancelled = true;
      if (!recovery.cancel()) return;
      if (!control.controlling) control.recordStop(reason);
      control.updateControls();
    }

    // A new connection's greeting: the recovery goes on only for the same host and session.
    function verifyReconnectControl() {
      var reconnectControl = recovery.pending;
      if (!reconnectControl) return;
      var expired = reconnectControl.deadline <= monoNow();
      if (!identityMatches(reconnectControl.identity, connection.identity) || expired) {
        recovery.forgetDormant();
        giveUpRecovery(expired ? "transport-recovery-timeout" : "session-changed");
        return;
      }
      reconnectControl.verified = true;
      control.resumeCancelled = false;
    }

    // Every picture or video frame shown: a verified recovery asks for control again.
    function resumeAfterTransportRender() {
      var reconnectControl = recovery.pending;
      var now = monoNow();
      if (!reconnectControl || !reconnectControl.verified || reconnectControl.requested || now < reconnectControl.retryAt ||
          now >= reconnectControl.deadline || !connection.connected || !picture.hasFrame || !connection.inputGranted || doc.hidden ||
          !identityMatches(reconnectControl.identity, connection.identity)) return;
      if (picture.format === "hevc-fmp4" && !control.renewLease(now)) return;
      if (connection.send({ type: "control", enabled: true })) reconnectControl.requested = true;
      control.updateControls();
    }

    // A session check that names another host or session ends a pending recovery.
    connection.onSessionChecked(function (identity) {
      var reconnectControl = recovery.pending;
      if (reconnectControl && !identityMatches(reconnectControl.identity, identity)) giveUpRecovery("session-changed");
    });
    connection.onSocketLost(function (offersRecovery) {
      if (offersRecovery) offerReconnectControl();
      else giveUpRecovery("connection-closed");
    });
    gateway.on("tunnel-down", function (notice) {
      if (notice.code >= 4000) control.stopControl("viewer-replaced");
      else offerReconnectControl();
    });
    gateway.on("transport-lost", function () {
      offerReconnectControl();
      control.updateControls();
    });

    return {
      verifyReconnectControl: verifyReconnectControl,
      resumeAfterTransportRender: resumeAfterTransportRender
    };
  }

  return { create: create };
})(crv.protocol);
