/* The login and the desk: the page's first session check, the login form and the sign-out, and
   the switch between the login view and the desk, which opens or closes the connection. */
crv.login = (function (texts, connectionCalls) {
  "use strict";

  var TEXT = texts.TEXT;
  var fetchWithTimeout = connectionCalls.fetchWithTimeout;
  var readJson = connectionCalls.readJson;
  var sessionCheck = connectionCalls.sessionCheck;

  // `uses`: texts and connection.
  function create(env, uses) {
    var el = env.el;
    var labels = uses.texts;
    var connection = uses.connection;
    var startupCheckPending = true;
    var loginAskedDuringCheck = false;

    function showLogin(message) {
      connection.leave(false, "show-login");
      el.deskView.classList.add("hidden");
      el.loginView.classList.remove("hidden");
      labels.setLoginError(message || "");
      el.password.type = "password";
      labels.setText(el.showPassword, TEXT.show);
      try { el.password.focus(); } catch (error) { /* not focusable */ }
    }

    function showDesk() {
      connection.begin();
      el.loginView.classList.add("hidden");
      el.deskView.classList.remove("hidden");
      connection.connect();
    }

    function submitLogin(event) {
      event.preventDefault();
      if (startupCheckPending) {
        loginAskedDuringCheck = true;
        return;
      }
      if (connection.wanted && el.loginView.classList.contains("hidden")) return;
      connection.raiseEpoch();
      var myEpoch = connection.epoch;
      el.loginButton.disabled = true;
      labels.setLoginError("");
      fetchWithTimeout("/api/login", { method: "POST", headers: { "content-type": "application/json" },
                                       body: JSON.stringify({ password: el.password.value }) }, 12000)
        .then(function (response) {
          return readJson(response).then(function (body) {
            if (myEpoch !== connection.epoch) return;
            if (!response.ok) {
              labels.setLoginError(body && typeof body.error === "string" ? body.error : TEXT.loginFailed);
              return;
            }
            el.password.value = "";
            showDesk();
          });
        }, function (failure) {
          // Only a call that got no answer lands here; the texts name its two causes.
          if (myEpoch === connection.epoch) labels.setLoginError(failure && failure.timedOut === true ? TEXT.loginTimeout : TEXT.cannotReach);
        })
        .finally(function () { el.loginButton.disabled = false; });
    }

    function logout() {
      connection.leave(false, "user-logout");
      fetchWithTimeout("/api/logout", { method: "POST" }, 8000)
        .then(function (response) { showLogin(response.ok ? TEXT.signedOut : TEXT.signOutUnconfirmed); })
        .catch(function () { showLogin(TEXT.signOutUnconfirmed); });
    }

    // The first session check decides between the desk and the login; a recovery adopted from
    // the parent page goes to the desk unless the host said the session is gone.
    function start(adopted) {
      var startEpoch = connection.epoch;
      sessionCheck().then(function (answer) {
        startupCheckPending = false;
        if (connection.epoch !== startEpoch) return;
        if (answer.ok || (adopted && answer.status !== 401)) {
          showDesk();
          return;
        }
        showLogin("");
        if (loginAskedDuringCheck && el.password.value !== "") el.loginForm.requestSubmit();
      }).catch(function () {
        startupCheckPending = false;
        if (connection.epoch !== startEpoch) return;
        if (adopted) {
          showDesk();
          return;
        }
        showLogin(TEXT.cannotReach);
      });
    }

    connection.onSessionExpired(function () { showLogin(TEXT.sessionExpired); });

    return {
      showLogin: showLogin,
      submitLogin: submitLogin,
      logout: logout,
      start: start
    };
  }

  return { create: create };
})(crv.texts, crv.connection);
