#pragma once

// protocol/: the client message protocol.
//
// - buffer/: byte buffers in both byte orders, CRC-16.
// - msg/: the Message classes of the catalogue, frames and the parser.
// - user/: records with a JSON form (report queries, client settings).
// - server/: the TLS transport of the server: the acceptor, one
//   ServerProcess per connection, the client manager.
// - client/: the Ambassador, the client side of a connection.
//
// Threads: messages and buffers are values. The acceptor, the connections
// and the Ambassador live in the thread that made them (the main thread in
// the server) and are not shared.
