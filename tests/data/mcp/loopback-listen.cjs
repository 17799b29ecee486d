// Preloaded into a test HTTP server (node --require): binds every server it starts to
// 127.0.0.1 whatever the server asks for, and prints the port it was given as
// "listening on 127.0.0.1:PORT", so that the server can be told to take any free port (0).
const net = require("node:net");

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
    if (typeof args[0] === "number" || (typeof args[0] === "string" && /^\d+$/.test(args[0])))
        args.splice(1, typeof args[1] === "string" ? 1 : 0, "127.0.0.1");
    this.once("listening", () => {
        process.stderr.write(`listening on 127.0.0.1:${this.address().port}\n`);
    });
    return listen.apply(this, args);
};
