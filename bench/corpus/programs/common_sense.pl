use common::sense; use Types::Serialiser; print Types::Serialiser::true ? "true\n" : "false\n";
