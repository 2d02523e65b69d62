// The development video-room signalling server: EasyRTC (npm open-easyrtc) over Socket.IO on
// HTTPS with a certificate of the dev CA, and a test page on EasyRTC's own browser client.
//
//   node server.js --tls-dir DIR [--host 127.0.0.2] [--port 8443] [--san IP:127.0.0.2] [--watch-stdin]
//
// Prints "READY port=<port> ca=<ca file>" once it listens. Everything stays in memory.
//
// Pages:
//   /            the test page: ?room=<room>&mode=member|broadcaster&codec=<VP8|VP9|H264>
//                (no audio; it calls those already in the room and posts what it sees below)
//   /_dev/report POST: a JSON report of a test page (getStats, the stamps read from pictures);
//                GET: every report so far, as a JSON list
"use strict";
const express = require("express");
const https = require("https");
const fs = require("fs");
const path = require("path");
const socketIo = require("socket.io");
const easyrtc = require("open-easyrtc");
const devTls = require("./dev_tls");

let args;
try {
  args = devTls.parseArgs(process.argv, {});
} catch (e) {
  console.error("server.js: " + e.message);
  process.exit(2);
}
const tls = devTls.serverCertificate(args.tlsDir, args.san);
process.title = "zuna-dev-easyrtc";

const app = express();
const reports = [];
app.use("/_dev/report", express.json({ limit: "1mb" }));
app.post("/_dev/report", (req, res) => {
  if (reports.length < 10000) reports.push(req.body);
  res.type("text/plain").send("ok");
});
app.get("/_dev/report", (req, res) => res.json(reports));
app.get("/", (req, res) => res.sendFile(path.join(__dirname, "static", "room.html")));
app.use("/static", express.static(path.join(__dirname, "static")));
// The browser halves of EasyRTC's client: the Socket.IO client and the WebRTC adapter.
app.get("/vendor/socket.io.js", (req, res) =>
  res.sendFile(require.resolve("socket.io-client/dist/socket.io.js")));
app.get("/vendor/adapter.js", (req, res) =>
  res.sendFile(path.join(path.dirname(require.resolve("webrtc-adapter/package.json")), "out", "adapter.js")));

const webServer = https.createServer({
  key: fs.readFileSync(tls.key),
  cert: fs.readFileSync(tls.cert),
  minVersion: "TLSv1.2",
}, app);
const socketServer = socketIo(webServer, { serveClient: false });

easyrtc.setOption("logLevel", process.env.EASYRTC_LOG_LEVEL || "warning");
easyrtc.setOption("demosEnable", false);
// No ICE servers of anyone else's: the page and the clients use loopback candidates only.
easyrtc.setOption("appIceServers", []);

easyrtc.listen(app, socketServer, null, (err) => {
  if (err) {
    console.error("server.js: EasyRTC did not start: " + err);
    process.exit(1);
  }
  webServer.listen(args.port, args.host, () => {
    console.log("READY port=" + webServer.address().port + " ca=" + tls.ca);
  });
});
webServer.on("error", (e) => {
  console.error("server.js: " + e.message);
  process.exit(1);
});
if (args.watchStdin) devTls.exitWithStdin();
