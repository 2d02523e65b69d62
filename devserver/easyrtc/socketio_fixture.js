// A plain Socket.IO server (npm socket.io) on HTTPS for the tests of the Socket.IO client.
//
//   node socketio_fixture.js --tls-dir DIR [--host H] [--port P] [--ping-interval MS] [--watch-stdin]
//
// Prints "READY port=<port> ca=<ca file>". What a connected client may ask of it:
//   "echo" ...args, ack        acknowledges with the same arguments
//   "emptyAck" ack             acknowledges with an empty list
//   "pongs" ack                acknowledges with the number of pongs this connection sent
//   "connections" ack          acknowledges with the number of connections made so far
//   "push" name, payload       emits event |name| with |payload| back to the asker
//   "raw" text                 sends |text| as one WebSocket message, as it is
//   "rawBig" bytes             sends one WebSocket message of |bytes| bytes (a "4" packet)
//   "closeMe"                  closes the connection from the server's side
"use strict";
const https = require("https");
const fs = require("fs");
const socketIo = require("socket.io");
const devTls = require("./dev_tls");

let pingInterval = 25000;
const argv = [];
for (let i = 0; i < process.argv.length; ++i) {
  if (process.argv[i] === "--ping-interval" && i + 1 < process.argv.length) {
    pingInterval = parseInt(process.argv[++i], 10);
  } else {
    argv.push(process.argv[i]);
  }
}
let args;
try {
  args = devTls.parseArgs(argv, { host: "127.0.0.1", port: 0 });
} catch (e) {
  console.error("socketio_fixture.js: " + e.message);
  process.exit(2);
}
const tls = devTls.serverCertificate(args.tlsDir, args.san);
const server = https.createServer({ key: fs.readFileSync(tls.key), cert: fs.readFileSync(tls.cert) });
const io = socketIo(server, { serveClient: false, pingInterval, pingTimeout: pingInterval,
                              maxHttpBufferSize: 4 << 20 });
let connections = 0;

io.on("connection", (socket) => {
  ++connections;
  let pongs = 0;
  socket.conn.on("heartbeat", () => ++pongs);
  const ackOf = (args) => (typeof args[args.length - 1] === "function" ? args.pop() : null);
  socket.on("echo", (...a) => {
    const ack = ackOf(a);
    if (ack) ack(...a);
  });
  socket.on("emptyAck", (...a) => {
    const ack = ackOf(a);
    if (ack) ack();
  });
  socket.on("pongs", (ack) => typeof ack === "function" && ack(pongs));
  socket.on("connections", (ack) => typeof ack === "function" && ack(connections));
  socket.on("push", (name, payload) => socket.emit(name, payload));
  socket.on("raw", (text) => socket.conn.transport.socket.send(String(text)));
  socket.on("rawBig", (bytes) => socket.conn.transport.socket.send("4" + "x".repeat(Math.max(0, bytes - 1))));
  socket.on("closeMe", () => socket.disconnect(true));
});

server.on("error", (e) => {
  console.error("socketio_fixture.js: " + e.message);
  process.exit(1);
});
server.listen(args.port, args.host, () => {
  console.log("READY port=" + server.address().port + " ca=" + tls.ca);
});
if (args.watchStdin) devTls.exitWithStdin();
