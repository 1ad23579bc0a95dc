// Types of the router's hooks and page state; the interface adds none of its own.
declare global {
  namespace App {}
}

export {};
