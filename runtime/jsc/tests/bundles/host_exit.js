// host.exit ends the process with the bundle's status once this turn has run.
host.exit(5);
console.log('still in the same turn');
