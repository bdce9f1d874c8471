"""Shared by the loopback test peers: tell the port, then serve until interrupted; raw HTTP writes."""
import os


def announce_and_serve(server, port_file):
    """Writes the server's port to port_file (atomically, when given), prints it, and serves."""
    port = server.server_address[1]
    if port_file:
        tmp = port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, port_file)
    print("listening on 127.0.0.1:%d" % port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


def send_raw(handler, data):
    """Writes bytes as they are to an HTTP request handler's client; false once the client has gone."""
    try:
        handler.wfile.write(data)
        handler.wfile.flush()
        return True
    except OSError:
        return False
